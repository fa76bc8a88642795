#pragma once
// The Morse signs a reader of a keyed tone knows: letters, digits and the
// punctuation of International Morse, each as the character it stands for.
#include <string_view>

namespace receive {

// The character a sign reads as ('.' dot, '-' dash), 0 when no character has
// that sign (a procedural sign such as the end of work among them).
char morse_char(std::string_view sign);

}  // namespace receive

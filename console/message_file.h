#pragma once
// F8: the message file into the transmit buffer.

// Replaces the buffer with at most the first 320 characters of the message
// file, read as text. Returns 0 (after the failure prompt) when no message
// file can be opened; the buffer is then unchanged.
int load_message_file(char* pword);

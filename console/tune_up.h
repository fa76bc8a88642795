#pragma once
// F5: the tune-up screen and the full block at speed setting 1, over and over,
// until a key is waiting at the end of a block. The key stays waiting.
void tune_up();

#pragma once
// F2: the buffer replaced by a general call ending in the call sign.
void cq_call(char* pword);

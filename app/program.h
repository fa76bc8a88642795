#pragma once
// The program around the console: options, outputs, the terminal or a key
// script, and the commands that run without the console.
int program_main(int argc, char** argv);

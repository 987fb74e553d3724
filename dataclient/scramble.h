// The scrambler of message bodies, shared by the library and the test peer of the data server.
// It hides the printable bytes of every message from a casual look at the wire; it protects
// nothing, and the password that travels through it is no safer for it.
#pragma once

// Scrambles or unscrambles length bytes in place with the process-wide state; only bytes 32-126
// change. With no text, sets both state words to length.
void ecrypt(char* text, unsigned length);

// One whole message body, from the fixed start state: the same call scrambles and unscrambles.
void ScrambleBody(char* body, unsigned length);

// Whole numbers in the tools' arguments: digits only, so "-5", "+5" and " 5" are refused
// alike, and nothing after them.
#pragma once

// 0 with the number in *value, or 1 for text that is no number from lo to hi.
int parsenumberarg(const char *text, int lo, int hi, int *value);
// "WIDTHxHEIGHT", each from 1 to most: 0 with both, or 1.
int parsesizearg(const char *text, int most, int *w, int *h);

// Bitmap text: a 5×8 cell per character, 8 pixels of advance, RGB565 colours.
#pragma once

extern const unsigned char asciiTable[96 * 5];

void FbRender_BlitCharacter(int x, int y, int fg, int bg, unsigned char c);
void FbRender_BlitCharacterItalic(int x, int y, int fg, int bg, unsigned char c);
void FbRender_BlitText(int x, int y, int fg, int bg, const char *text);
void FbRender_BlitTextItalic(int x, int y, int fg, int bg, const char *text);

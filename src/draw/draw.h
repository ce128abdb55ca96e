// Drawing primitives into the back buffer. Nothing flushes. The low-level family takes
// 0-based coordinates and RGB565 colours; the FB_ family and the touch marks take 1-based
// inclusive coordinates and 0xRRGGBB colours. Nothing ever lands outside the back buffer:
// pixels off the screen are dropped one by one.
#pragma once
#include <cstdint>

int FixSqrt(uint32_t n);
void DrawHorizontalLine(int x, int y, int length, int color);
void FillCircle(int cx, int cy, int r, int color);
void PutLinePoint(int x, int y, int color, int width);
void FB_PutPixel(int x, int y, int color);
void FB_HLine(int x1, int y, int x2, int color);
void FB_VLine(int x, int y1, int y2, int color);
void FB_Rect(int x1, int y1, int x2, int y2, int color);
void FB_FilledRect(int x1, int y1, int x2, int y2, int color);
void cross(int x, int y);  // touch mark, then drains the touchscreen
void cross2(int x, int y); // centre mark, then drains the touchscreen
int addalpha(int color, int alpha);

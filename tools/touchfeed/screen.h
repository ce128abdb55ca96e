// The screen the records are meant for, when --screen does not say: the framebuffer's.
#pragma once

// The size of the framebuffer the viewer would open (KARVO_FBDEV, else /dev/fb, else
// /dev/fb0); 480x272, the device's screen, when there is none to ask.
void framebuffersize(int *width, int *height);

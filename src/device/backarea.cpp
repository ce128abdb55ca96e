// The writable area of the back buffer; fbrender.cpp works it out when the framebuffer opens.
#include "device/backarea.h"

BackArea backarea;

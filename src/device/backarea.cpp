// The writable area of the back buffer, worked out once from the device and the buffer.
#include "device/backarea.h"

#include <algorithm>

BackArea backarea;

void findbackarea()
{
    long stride = fbstride();
    backarea.stride = stride;
    backarea.columns = std::min<long long>(vinfo.xres, stride / 2);
    backarea.rows = stride > 0 ? std::min<long long>(vinfo.yres, screensize / stride) : 0;
    backarea.bytes = backarea.rows * stride;
}

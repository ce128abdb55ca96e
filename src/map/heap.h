#pragma once

// Keeps freed heap memory for reuse instead of returning it to the kernel at once.
void keepheap();

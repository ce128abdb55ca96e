// Commands the viewer runs through the shell on the device.
#pragma once

void stopquelt();     // "killall quelt", a pause, then the watchdog script
void rebootdevice();  // "/bin/sync", then "/sbin/reboot"

#pragma once

int newdisplaymenue();
int setscrollspeedmenue();

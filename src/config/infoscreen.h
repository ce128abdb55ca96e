#pragma once

// The start-up information screen: settings and last saved position as white text on
// black, one flush, then wait for a touch. Returns 0.
int display_config_info();
// The same screen and its flush, without the wait.
void show_config_info();

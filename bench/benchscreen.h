// The screen every benchmark of the program draws on, and the size of their tiles.
#pragma once

const int benchwidth = 480;
const int benchheight = 272;
const int benchtile = 256;

// Opens the headless screen of benchwidth × benchheight once a run, and makes the
// configured screen and the viewport the whole of it.
void openbenchscreen();

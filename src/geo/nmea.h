// One line from the GPS FIFO and the position of a $GPRMC sentence.
#pragma once

int readgpsfifo(char *line); // line: 256 bytes
// readgpsfifo that waits at most waitms (-1: for ever) for a writer's bytes; 3 when none
// came, the line untouched.
int readgpsfifowithin(char *line, int waitms);
int process_nmea_rmc(const char *sentence, double *lon, double *lat);
int process_latitude(const char *field, double *degrees);
int process_longitude(const char *field, double *degrees);

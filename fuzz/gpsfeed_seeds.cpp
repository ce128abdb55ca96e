// Seeds of gpsfeed_fuzz: a receiver's second of output, every talker and number of decimals,
// and a survey receiver's long RTK sentences.
#include "seeds.h"

#include "rmcsentence.h"

static Seeds gpsfeedseeds()
{
    std::string second = nmeasentence("GPGGA,101530.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";
    for (const char *body : {"GNRMC,101530.00,A,4807.038,N,01131.000,E,0.4,77.5,251226,,,A",
                            "GARMC,101530.00,A,4042.76812,N,07400.36049,W,0.4,77.5,251226,,,A,V",
                            "BDRMC,101530.00,A,807.5,S,931.25,E,,,251226,,,D",
                            "GPRMC,101530.00,V,,,,,,,251226,,,N",
                            "GNGGA,101530.00,3403.47162394,N,11711.80927093,W,4,18,0.6,531.204,M,47.781,M,1.0,0001",
                            "GNRMC,101530.00,A,3403.47162394,N,11711.80927093,W,0.003,0.000,251226,12.0194,E,R"})
        second += nmeasentence(body) + "\r\n";
    return {"\x07" + second, std::string("\x01") + "$GPRMC,1*00$GNRMC,2\r\n\n$" + std::string(100, 'x') + "\n"};
}

KARVO_FUZZ_SEEDS(gpsfeed_fuzz, gpsfeedseeds);

// The GPS daemon's host, found without stopping the answers. A numeric address (and
// "localhost", the daemon on the device itself) needs no lookup. A name is looked up in a
// thread of its own while the feeder goes on answering readers, and given up after
// LOOKUP_SECONDS: a name service that does not answer would otherwise hold the only loop
// for the resolver's whole timeout, every time the connection is made again.
//
// The static programs of the card look names up too: the C library's files and DNS
// services are built into them, so /etc/hosts is read and the servers of
// /etc/resolv.conf are asked, each for its timeout (5 s by default) when it does not
// answer.
#pragma once
#include <atomic>
#include <memory>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

// How long a lookup may take before it is given up.
extern const double LOOKUP_SECONDS;

// The lookup itself: getaddrinfo(3); the tests put a slow one here.
extern int (*lookupname)(const char *host, const char *port, const struct addrinfo *hints, struct addrinfo **found);

struct Address {
    struct sockaddr_storage address;
    socklen_t length = 0;
    int family = 0, socktype = 0, protocol = 0;
};

struct LookupAnswer {
    std::string host, port;
    std::atomic<bool> done{false};
    int status = 0; // getaddrinfo's, once done
    Address found;
    int wake = -1; // the thread's end of the pipe: closed once done
};

struct NameLookup {
    std::shared_ptr<LookupAnswer> answer;
    int wake = -1; // readable (its end of the pipe closed) once the lookup has ended
};

// True with the address in *a when host is numeric or "localhost": nothing to look up.
bool numericaddress(const std::string &host, const std::string &port, Address *a);

// Starts looking host up; l->wake is then the descriptor to wait for. Null, or why it
// cannot start (the last lookup that was given up has not ended yet: one at a time).
const char *startlookup(NameLookup *l, const std::string &host, const std::string &port);

// Once l->wake is readable: null with the address in *a, or why there is none. The
// lookup is over either way.
const char *endlookup(NameLookup *l, Address *a);

// Gives the lookup up; its thread ends by itself.
void droplookup(NameLookup *l);

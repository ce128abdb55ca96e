/*
 * Turns a host and port into one socket address, at once when numeric, otherwise in a detached
 * thread. startlookup shares a LookupAnswer with that thread and hands it the write end of a pipe,
 * whose closing wakes whoever polls the read end. endlookup then collects the result, while
 * droplookup abandons it.
 */
#include "lookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

const double LOOKUP_SECONDS = 3.0;

int (*lookupname)(const char *host, const char *port, const struct addrinfo *hints,
                  struct addrinfo **found) = getaddrinfo;

// Lookups whose threads have not ended: one at a time, so that a name service that never
// answers cannot gather threads.
static std::atomic<int> running{0};

static void takefirst(const struct addrinfo *found, Address *a)
{
    memcpy(&a->address, found->ai_addr, found->ai_addrlen);
    a->length = found->ai_addrlen;
    a->family = found->ai_family;
    a->socktype = found->ai_socktype;
    a->protocol = found->ai_protocol;
}

static void lookup(std::shared_ptr<LookupAnswer> answer)
{
    struct addrinfo hints, *found = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    answer->status = lookupname(answer->host.c_str(), answer->port.c_str(), &hints, &found);
    if (answer->status == 0) {
        takefirst(found, &answer->found);
        freeaddrinfo(found);
    }
    // Stored before the close that wakes the caller, or endlookup could find done still false. The
    // release pairs with its acquire load, which makes status and found visible there.
    answer->done.store(true, std::memory_order_release);
    close(answer->wake);
    running--;
}

bool numericaddress(const std::string &host, const std::string &port, Address *a)
{
    struct addrinfo hints, *found = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // AI_NUMERICHOST refuses names, so localhost becomes the IPv4 loopback address.
    const std::string &numeric = host == "localhost" ? std::string("127.0.0.1") : host;
    if (getaddrinfo(numeric.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    takefirst(found, a);
    freeaddrinfo(found);
    return true;
}

const char *startlookup(NameLookup *l, const std::string &host, const std::string &port)
{
    if (running > 0)
        return "the name service has not answered the last lookup yet";
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return strerror(errno);
    auto answer = std::make_shared<LookupAnswer>();
    answer->host = host;
    answer->port = port;
    answer->wake = ends[1];
    // Counted before the thread exists, since a quick lookup may reach its own decrement before
    // detach returns.
    running++;
    try {
        std::thread(lookup, answer).detach();
    } catch (const std::system_error &) {
        running--;
        close(ends[0]);
        close(ends[1]);
        return "no thread for the name lookup";
    }
    l->answer = answer;
    l->wake = ends[0];
    return nullptr;
}

const char *endlookup(NameLookup *l, Address *a)
{
    // This copy keeps the answer alive after droplookup resets the one in l.
    std::shared_ptr<LookupAnswer> answer = l->answer;
    droplookup(l);
    if (!answer || !answer->done.load(std::memory_order_acquire))
        return "the name lookup ended without an answer";
    if (answer->status != 0)
        return gai_strerror(answer->status);
    *a = answer->found;
    return nullptr;
}

void droplookup(NameLookup *l)
{
    // Closes the read end only: the thread holds its own reference to the answer and closes the
    // write end itself.
    if (l->wake >= 0)
        close(l->wake);
    l->wake = -1;
    l->answer.reset();
}

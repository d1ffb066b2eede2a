/* Loopback peers for the paint host, each on a thread of its own: a
 * listener whose backlog is full until it starts accepting, a peer that
 * reads nothing for a while, a server that answers late. */
#ifndef HALVIK_TESTS_PAINT_PEERS_H
#define HALVIK_TESTS_PAINT_PEERS_H

/* winsock2.h before windows.h, which would bring the old winsock.h. */
#include <winsock2.h>

#include <windows.h>

/* The connections that fill a listener's backlog of 1: Linux (and so
 * wine) queues one more than the backlog it is given. */
#define PEER_FILLERS 2

typedef struct Peer {
    /* Set by PeerListen. */
    SOCKET listener;
    unsigned short port;
    /* What the peer does, set before PeerStart; 0 and NULL by default. */
    int accept_after_ms; /* before its first accept */
    int read_after_ms;   /* after accepting the client, before reading */
    int reply_after_ms;  /* after each whole frame, before the reply */
    const char* reply;   /* the reply's payload; NULL: none */
    /* Filled by PeerFillBacklog: accepted (and dropped) before the client. */
    SOCKET fillers[PEER_FILLERS];
    int filler_count;
    /* Results, read once their event is set. */
    long long frame_bytes; /* length of the client's first frame, STX to ETX */
    HANDLE framed;         /* set once that frame has come whole */
    HANDLE closed;         /* set once the client has closed the connection */
    HANDLE thread;
} Peer;

/* Starts Winsock for the peers; 0 on failure. */
int PeerStartup(void);
/* A listener on 127.0.0.1 at a free port, with room for `backlog`
 * connections not yet accepted; a receive buffer of `receive_buffer`
 * bytes for what it accepts (0: the system's). 0 on failure. */
int PeerListen(Peer* peer, int backlog, int receive_buffer);
/* Connects PEER_FILLERS sockets to a listener of backlog 1 and waits, at
 * most `guard_ms` each, until each is connected: the next connect then
 * has to wait until the peer accepts. 0 on failure. */
int PeerFillBacklog(Peer* peer, int guard_ms);
/* Runs the peer on its own thread. 0 on failure. */
int PeerStart(Peer* peer);

#endif

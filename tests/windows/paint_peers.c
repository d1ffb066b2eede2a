/*
 * Plays the far end of a TCP connection from inside the test process. PeerStartup comes first,
 * then PeerListen, then PeerFillBacklog if the backlog is to be full, and PeerStart last, because
 * the thread works from the port, delays and filler count already in the Peer. After that the
 * thread reports back through the two events.
 */
#include "paint_peers.h"

#include <stdio.h>
#include <string.h>

int PeerStartup(void) {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

static struct sockaddr_in Loopback(unsigned short port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int PeerListen(Peer* peer, int backlog, int receive_buffer) {
    struct sockaddr_in address = Loopback(0);
    int size = sizeof address;
    peer->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (peer->listener == INVALID_SOCKET) return 0;
    /* Accepted sockets take it over from the listener. */
    if (receive_buffer > 0 &&
        setsockopt(peer->listener, SOL_SOCKET, SO_RCVBUF, (const char*)&receive_buffer, sizeof receive_buffer) != 0) {
        return 0;
    }
    /* Binding to port 0 lets the system choose a free port, so getsockname has to read the choice
       back into address. */
    if (bind(peer->listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(peer->listener, backlog) != 0 ||
        getsockname(peer->listener, (struct sockaddr*)&address, &size) != 0) {
        return 0;
    }
    peer->port = ntohs(address.sin_port);
    /* Both events are manual-reset and start unset, so once set they satisfy every later wait. */
    peer->framed = CreateEventA(NULL, TRUE, FALSE, NULL);
    peer->closed = CreateEventA(NULL, TRUE, FALSE, NULL);
    return peer->framed != NULL && peer->closed != NULL;
}

static int WaitConnected(SOCKET socket, int guard_ms) {
    fd_set writable, failed;
    struct timeval guard;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    guard.tv_sec = guard_ms / 1000;
    guard.tv_usec = (guard_ms % 1000) * 1000;
    /* Winsock reports a failed non-blocking connect in the except set and a finished one in the
       write set, so both are watched; a timeout returns 0. A guard of 1500 ms becomes 1 s plus
       500000 µs. */
    return select(0, NULL, &writable, &failed, &guard) == 1 && FD_ISSET(socket, &writable);
}

int PeerFillBacklog(Peer* peer, int guard_ms) {
    struct sockaddr_in address = Loopback(peer->port);
    u_long non_blocking = 1;
    int i;
    for (i = 0; i < PEER_FILLERS; ++i) {
        SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (filler == INVALID_SOCKET) return 0;
        peer->fillers[peer->filler_count++] = filler;
        ioctlsocket(filler, FIONBIO, &non_blocking);
        /* WSAEWOULDBLOCK only means the non-blocking connect is under way; WaitConnected learns
           how it ended. */
        if (connect(filler, (struct sockaddr*)&address, sizeof address) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            return 0;
        }
        if (!WaitConnected(filler, guard_ms)) {
            printf("filler %d of the backlog did not connect\n", i + 1);
            return 0;
        }
    }
    return 1;
}

static void SendReply(const Peer* peer, SOCKET client) {
    char frame[256];
    const int length = snprintf(frame, sizeof frame, "\002%s\003", peer->reply);
    if (peer->reply_after_ms > 0) Sleep((DWORD)peer->reply_after_ms);
    send(client, frame, length, 0);
}

/* Reads until the client closes, answering each whole frame. */
static void Serve(Peer* peer, SOCKET client) {
    static char chunk[65536];
    long long bytes = 0;
    int frames = 0;
    int got;
    /* The counters live outside this loop, so a frame may span reads: 3 bytes and then 2 ending in
       ETX give frame_bytes 5. A receive error ends the loop just as a close does, and closed is
       set either way. */
    while ((got = recv(client, chunk, sizeof chunk, 0)) > 0) {
        int i;
        for (i = 0; i < got; ++i) {
            ++bytes;
            if (chunk[i] != '\003') continue;
            if (frames++ == 0) {
                /* Stored before the event is set, so whoever waits on framed reads a finished
                   value. */
                peer->frame_bytes = bytes;
                SetEvent(peer->framed);
            }
            if (peer->reply != NULL) SendReply(peer, client);
        }
    }
    SetEvent(peer->closed);
}

static DWORD WINAPI PeerMain(void* argument) {
    Peer* peer = argument;
    SOCKET client;
    int i;
    if (peer->accept_after_ms > 0) Sleep((DWORD)peer->accept_after_ms);
    /* The fillers came first, so they are accepted first. */
    for (i = 0; i < peer->filler_count; ++i) closesocket(accept(peer->listener, NULL, NULL));
    client = accept(peer->listener, NULL, NULL);
    if (client == INVALID_SOCKET) return 1;
    if (peer->read_after_ms > 0) Sleep((DWORD)peer->read_after_ms);
    Serve(peer, client);
    closesocket(client);
    return 0;
}

int PeerStart(Peer* peer) {
    /* The thread keeps using the caller's Peer, which must therefore outlive it. */
    peer->thread = CreateThread(NULL, 0, PeerMain, peer, 0, NULL);
    return peer->thread != NULL;
}

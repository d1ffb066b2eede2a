// The baseline the library is measured against: a client that does only
// the socket calls an exchange cannot do without. One blocking send of the
// prepared command frame, then blocking receives until the reply's ETX has
// arrived. No polling, no counting, no copying, no parsing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class BareClient {
public:
    BareClient() = default;
    ~BareClient();
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    bool Connect(std::uint16_t port);
    // Sends `frame` and reads until the reply's ETX; the number of reply
    // bytes received, or -1 when the connection failed.
    std::int32_t Exchange(const std::string& frame);
    // The same exchange read the way the library reads on its
    // non-blocking socket: wait with poll(), count with FIONREAD, then
    // take exactly the bytes counted.
    std::int32_t ExchangePolled(const std::string& frame);
    // Sends `frames` in order with at most `depth` of them unanswered at
    // any time, and reads until every reply's ETX has arrived: the number
    // of reply bytes, or -1 when the connection failed. Depth 1 is a
    // series of exchanges.
    std::int64_t Pipeline(const std::vector<std::string>& frames, std::size_t depth);

private:
    bool Send(const std::string& frame);

    int fd_ = -1;
    char buffer_[16384];
};

}  // namespace bench

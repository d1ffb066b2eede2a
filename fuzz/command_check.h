// What one command export did on the wire, as the fake peer saw it: the
// bytes it sent, checked against the frames of the command texts it should
// send, and the payloads of the replies it received, each read into a
// reply model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "reply_model.h"

namespace halvik::fuzz {

class CommandCheck {
public:
    // Made just before the command is called.
    explicit CommandCheck(const FakePeer& peer);

    // The exchanges the command started, in order.
    std::size_t Exchanges() const;
    const FakePeer::Exchange& ExchangeAt(std::size_t index) const;
    // The model of exchange `index`'s reply; false when no whole frame came.
    bool ReplyOf(std::size_t index, ReplyModel* reply) const;

    // Checks that what went out is the frames of `texts` back to back, or
    // the beginning of them; all of them when the command got as far as
    // parsing a reply, none when it was refused or not connected.
    void CheckSent(std::int32_t rc, const std::vector<std::string>& texts) const;

private:
    const FakePeer& peer_;
    std::size_t sent_before_;
    std::size_t exchanges_before_;
};

// Tracks the parsed reply that a session's accessors read: the model of
// the last reply a command parsed.
class LastReply {
public:
    // After a single-exchange command with result `rc`: the model of the
    // reply it parsed, or nullptr when it parsed none (the last reply
    // stays, or, when the parse's allocation failed, an empty one).
    const ReplyModel* After(const CommandCheck& check, std::int32_t rc);
    const ReplyModel& Model() const { return model_; }

private:
    ReplyModel model_;
};

}  // namespace halvik::fuzz

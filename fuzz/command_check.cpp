/*
 * Holds one export's wire traffic against the command texts it should send and the replies the
 * peer gave. A CommandCheck marks where the peer's sent bytes and exchanges stood when it was
 * made, and its methods look only past those marks. LastReply then models the last exchange's
 * reply and, by the result code, takes it over, empties its model or keeps the earlier one.
 */
#include "command_check.h"

#include "command_model.h"
#include "halvik.h"
#include "host_checks.h"

namespace halvik::fuzz {

CommandCheck::CommandCheck(const FakePeer& peer)
    : peer_(peer), sent_before_(peer.Sent().size()), exchanges_before_(peer.Exchanges().size()) {}

std::size_t CommandCheck::Exchanges() const { return peer_.Exchanges().size() - exchanges_before_; }

const FakePeer::Exchange& CommandCheck::ExchangeAt(std::size_t index) const {
    return peer_.Exchanges()[exchanges_before_ + index];
}

bool CommandCheck::ReplyOf(std::size_t index, ReplyModel* reply) const {
    std::string payload;
    // The range test comes first, so ExchangeAt never indexes past the peer's list.
    if (index >= Exchanges() || !ExpectedPayload(ExchangeAt(index).received, &payload)) return false;
    *reply = ModelOf(payload);
    return true;
}

void CommandCheck::CheckSent(std::int32_t rc, const std::vector<std::string>& texts) const {
    std::string wire;
    for (const std::string& text : texts) wire += FrameOf(text);
    const std::string went = peer_.Sent().substr(sent_before_);
    // A send may stop at any byte, so any prefix passes here, even an empty one.
    Check(wire.compare(0, went.size(), went) == 0, "the bytes sent are not the command's text");
    if (rc == RC_BAD_PARAMETER || rc == RC_ILLEGAL_CHARACTER || rc == RC_NOT_CONNECTED) {
        Check(went.empty(), "a refused command was sent");
    }
    if (!BeforeParse(rc)) Check(went == wire, "the command text on the wire");
}

const ReplyModel* LastReply::After(const CommandCheck& check, std::int32_t rc) {
    ReplyModel whole;
    const bool came = check.Exchanges() > 0 && check.ReplyOf(check.Exchanges() - 1, &whole);
    if (!BeforeParse(rc)) {
        Check(came, "parsed without a whole reply");
        // The pointer returned is to this object's own model, so the next call to After can change
        // what it shows.
        model_ = whole;
        return &model_;
    }
    // A whole reply was received in full, so a failed allocation after it
    // was the parse's, which leaves an empty reply; one cut short leaves
    // the last reply as it was.
    if (rc == RC_OUT_OF_MEMORY && came) model_ = ReplyModel{};
    if (rc == RC_TIMEOUT || rc == RC_RESPONSE_TOO_LARGE) Check(!came, "a whole reply was not taken");
    return nullptr;
}

}  // namespace halvik::fuzz

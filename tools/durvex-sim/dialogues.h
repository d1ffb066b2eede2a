// Dialogues: command texts from the data file answered with fixed replies,
// for hosts that send commands of their own. A command matches word by word
// in any letter case, with any blanks between the words. No dialogue may
// begin with the words of a built-in command, so none can hide one.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "model.h"

namespace durvex {

// The whole reply payload of a dialogue.
std::string DialoguePayload(const Dialogue& dialogue);

// Empty when the dialogues can be served; otherwise the first problem,
// named by its place, e.g. "dialogues[2].command: ...".
std::string CheckDialogues(const std::vector<Dialogue>& dialogues);

class DialogueTable {
public:
    explicit DialogueTable(const std::vector<Dialogue>& dialogues);
    // The reply payload for the command, or nullptr when no dialogue has it.
    const std::string* Find(const CommandLine& line) const;

private:
    std::unordered_map<std::string, std::string> replies_;
};

}  // namespace durvex

// One line of progress on stderr, rewritten in place, only on a terminal.
#pragma once

#include <string>

namespace halvik_cli {

class Progress {
public:
    Progress();
    ~Progress();  // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Show(const std::string& text);

private:
    bool shown_;
};

// Clears a progress line still on the screen, so that a message can follow
// on a line of its own.
void EndProgressLine();

// "[#######.......] " for done of total.
std::string Bar(long long done, long long total);

}  // namespace halvik_cli

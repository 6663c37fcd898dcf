// Prefetch of a list of shots: those archived but resident only on tape are
// queued for staging through the cell's fs command, from a script that the
// process creates for itself and removes again.
#include "common/fd.hpp"
#include "common/text.hpp"
#include "common/fileio.hpp"
#include "site/paths.hpp"
#include "site/site.hpp"

#include <sfkit/read.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace sfkit::read::prefetch {

namespace {

constexpr int max_queued = 32;
constexpr int residency_words = 8;

// `s` as one word of a csh script line: single-quoted, with quotes and the
// history character escaped; a newline cannot be quoted at all.
std::optional<std::string> csh_word(std::string_view s) {
    std::string w = "'";
    for (char c : s) {
        if (c == '\n') return std::nullopt;
        if (c == '\'')
            w += "'\\''";
        else if (c == '!')
            w += "\\!";
        else
            w += c;
    }
    w += '\'';
    return w;
}

// Whether the residency answer for `path` names a place other than tape.
bool resident(const std::string &path) {
    std::string cmd = text::format("%s getres %s", text::shell_word(site::fs_cmd()).c_str(),
                                   text::shell_word(path).c_str());
    std::fflush(nullptr);
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    bool found = false;
    std::string line;
    int c;
    auto look = [&] {
        // Skip the first word, then look at up to 8 more.
        std::size_t pos = 0;
        int word = 0;
        while (word <= residency_words) {
            pos = line.find_first_not_of(" \t", pos);
            if (pos == std::string::npos) break;
            std::size_t end = line.find_first_of(" \t", pos);
            std::string_view w(line.data() + pos,
                               (end == std::string::npos ? line.size() : end) - pos);
            if (word > 0 && w.find("tape") == std::string_view::npos) found = true;
            ++word;
            if (end == std::string::npos) break;
            pos = end;
        }
        line.clear();
    };
    while ((c = std::fgetc(p)) != EOF) {
        if (c == '\n')
            look();
        else
            line += static_cast<char>(c);
    }
    if (!line.empty()) look();
    ::pclose(p);
    return found;
}

// The script file, created exclusively and private to its owner.
class Script {
  public:
    Script() {
        std::string tmpl =
            text::format("/tmp/shotprefetch.%d.XXXXXX", static_cast<int>(::getpid()));
        fd_ = Fd(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (fd_) path_ = tmpl;
    }
    ~Script() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    bool created() const { return static_cast<bool>(fd_); }
    const std::string &path() const { return path_; }

    // Writes the script, makes it executable by its owner only and closes it.
    bool finish(const std::string &text) {
        if (int e = fileio::write_all(fd_.get(), text.data(), text.size()); e != 0) {
            errno = e;
            std::perror("write");
            return false;
        }
        if (::fchmod(fd_.get(), 0700) != 0) {
            std::perror("chmod");
            return false;
        }
        if (fd_.close() != 0) {
            std::perror("close");
            return false;
        }
        return true;
    }

  private:
    Fd fd_;
    std::string path_;
};

} // namespace

int run(int *state, const char *exps, const char *diags, const int *shots, int *editions,
        int entries, bool wait, int l_exp, int l_diag) {
    Script script;
    if (!script.created()) {
        std::perror("shotprefetch");
        return 0;
    }
    std::string script_text = "#!/bin/csh -f\n";
    if (auto fs = csh_word(site::fs_cmd())) script_text += *fs;
    script_text += wait ? " prefetch -wait" : " prefetch";

    // Entries beyond the limit stay 0, as do those queued without waiting.
    std::fill(state, state + entries, 0);
    int queued = 0;
    for (int i = 0; i < entries; ++i) {
        const auto exp = std::string(text::trim_right(
            text::until_nul(text::fortran(exps + static_cast<std::ptrdiff_t>(i) * l_exp, l_exp))));
        const auto diag = std::string(text::trim_right(text::until_nul(
            text::fortran(diags + static_cast<std::ptrdiff_t>(i) * l_diag, l_diag))));
        const int where = ddtestopen(exp.c_str(), diag.c_str(), shots[i], &editions[i]);
        if (where == 1)
            state[i] = 1;
        else if (where == 0)
            state[i] = -1;
        if (state[i] != 0) continue;

        const paths::Archive old = paths::classic(exp, diag.substr(0, 3), shots[i]);
        const std::string path = editions[i] > 0 ? old.edition_file(editions[i]) : old.file();
        if (resident(path)) state[i] = 1;
        if (state[i] != 0) continue;

        const auto word = csh_word(path);
        if (!word) continue; // cannot be named on the script script_text
        script_text += ' ';
        script_text += *word;
        if (wait) state[i] = 1;
        if (++queued == max_queued) {
            site::write_output(
                "Only the first 32 shots which are not online are queued for fetch!\n");
            break;
        }
    }
    script_text += wait ? " >&! /dev/null \n" : " >&! /dev/null &\n";

    if (!script.finish(script_text)) return 0;
    if (queued == 0) return 0; // nothing to stage
    std::string cmd = text::format("%s >/dev/null\n", text::shell_word(script.path()).c_str());
    std::fflush(nullptr);
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "cannot execute %s\n", script.path().c_str());
    return 0;
}

} // namespace sfkit::read::prefetch

using namespace sfkit::read;

extern "C" {

SFKIT_API int ddshot_prefetch_(int *state, const char *experiments, const char *diags, int *shot,
                               int *edition, int *entries, int *wait, int l_exp, int l_diag) {
    if (state == nullptr || experiments == nullptr || diags == nullptr || shot == nullptr ||
        edition == nullptr || entries == nullptr || *entries <= 0)
        return 0;
    try {
        prefetch::run(state, experiments, diags, shot, edition, *entries,
                      wait != nullptr && *wait != 0, l_exp, l_diag);
    } catch (...) {
    }
    return 0;
}

SFKIT_API int ddshot_prefetch(int *state, const char *exp, const char *diag, int *shot, int edition,
                              int entries, int wait) {
    // One string and one edition: at most one entry can be served.
    int one = std::min(entries, 1);
    const auto len = [](const char *s) { return static_cast<int>(sfkit::text::cstr(s).size()); };
    return ddshot_prefetch_(state, exp, diag, shot, &edition, &one, &wait, len(exp), len(diag));
}

} // extern "C"

// A program that stands in for Chrome or ChromeDriver on Windows, which cannot start the /bin/sh
// scripts the Debian tests use. Its behaviour rides at the end of its own file (after the
// marker), so a copy renamed, packed into a ZIP or cached keeps it:
//   out TEXT     a line on standard output
//   err TEXT     a line on standard error
//   sleep MS     waits that long
//   forever      waits until it is ended
//   exit N       ends with that status (0 when absent)
// Plain C++ and linked statically: the tests run it with a PATH that names no DLL folder.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string own_path()
{
#ifdef _WIN32
    char buf[32768];
    const DWORD n = GetModuleFileNameA(nullptr, buf, DWORD(sizeof buf));
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
#else
    return "/proc/self/exe";
#endif
}

std::string behaviour()
{
    std::ifstream in(own_path(), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Built from two halves so that the program's own text never holds the whole marker.
    const std::string marker = std::string("\n#velarix-") + "stand-in#\n";
    const auto at = all.rfind(marker);
    return at == std::string::npos ? std::string() : all.substr(at + marker.size());
}

} // namespace

int main()
{
    std::istringstream lines(behaviour());
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (word == "out") {
            std::fprintf(stdout, "%s\n", rest.c_str());
            std::fflush(stdout);
        } else if (word == "err") {
            std::fprintf(stderr, "%s\n", rest.c_str());
            std::fflush(stderr);
        } else if (word == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
        } else if (word == "forever") {
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        } else if (word == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}

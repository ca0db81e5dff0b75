// Started by the process tests: reports what it was given.
//   <any> env FILE        its environment, one variable a line
//   <any> args FILE ...   its whole argv, one word a line
//   <any> cwd FILE        its current directory
//   <any> fd N FILE       "open" or "closed" for descriptor N
//   <any> exit CODE       ends with that status
//   <any> sleep MS        sleeps, then ends with 0
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 100;
    const char* mode = argv[1];
    if (!std::strcmp(mode, "exit"))
        return std::atoi(argv[2]);
    if (!std::strcmp(mode, "sleep")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    const bool fd = !std::strcmp(mode, "fd");
    FILE* out = std::fopen(argv[fd ? 3 : 2], "w");
    if (!out)
        return 101;
    if (!std::strcmp(mode, "env")) {
        for (char** e = environ; *e; ++e)
            std::fprintf(out, "%s\n", *e);
    } else if (!std::strcmp(mode, "args")) {
        for (int i = 0; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
    } else if (!std::strcmp(mode, "cwd")) {
        std::fprintf(out, "%s\n", std::filesystem::current_path().c_str());
    } else if (fd) {
        std::fprintf(out, "%s\n", fcntl(std::atoi(argv[2]), F_GETFD) < 0 ? "closed" : "open");
    } else {
        return 102;
    }
    std::fclose(out);
    return 0;
}

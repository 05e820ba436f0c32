// Opens the address held in the file named by its one argument as the desktop program opens a
// link. The address comes from a file because a Windows command line is read in the ANSI code
// page, and the address is UTF-8.
#include <fstream>
#include <iterator>
#include <string>

#include "link_opener.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        return 2;
    }
    const std::string address{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
    tapquill::desktop::LinkOpener opener;
    return opener.open(address) ? 0 : 1;
}

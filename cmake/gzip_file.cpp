// Build helper: compresses one file with gzip, byte for byte (the key order of a JSON file stays).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <zlib.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvelin_gzip <in> <out>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tmp = std::string(argv[2]) + ".tmp";
    gzFile out = gzopen(tmp.c_str(), "wb9");
    if (!out || gzwrite(out, data.data(), static_cast<unsigned>(data.size())) != static_cast<int>(data.size())) {
        std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
        return 1;
    }
    gzclose(out);
    return std::rename(tmp.c_str(), argv[2]) == 0 ? 0 : 1;
}

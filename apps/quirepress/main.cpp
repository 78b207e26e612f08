// quirepress: the console compiler. The command line proper arrives with the
// option work; until then the program says what it cannot do yet.

#include <cstdio>

int main(int argc, char** argv) {
    (void)argv;
    std::fputs("quirepress 1.2 (build 33307)\n", stdout);
    if (argc < 2) {
        std::fputs("Usage: quirepress [options] <file.opf | file.html | file.epub>\n", stdout);
        return 2;
    }
    std::fputs("Error: building books is not available in this build yet\n", stdout);
    return 2;
}

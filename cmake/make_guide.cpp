// Writes the user guide "guide_uk.pdf" at build time from the program's own help texts: the help
// of every main tab and the tour's steps, as the pages register them. Run with the offscreen
// platform: make_guide <output.pdf>
#include <cstdio>

#include <QGuiApplication>
#include <QString>

#include "app/ui/page_list.h"
#include "service/ui/help.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_guide <output.pdf>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    page_list::register_all();
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (!help::write_guide(out)) {
        std::fprintf(stderr, "make_guide: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

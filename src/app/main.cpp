// Program entry.
#include "app/startup.h"

// No on_shown callback is passed; the exit code is that of run.
int main(int argc, char** argv)
{
    return startup::run(argc, argv);
}

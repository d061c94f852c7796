#include "ui/Startup.h"

int main(int argc, char** argv)
{
    return snimkovna::RunSnimkovna(argc, argv);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    return snimkovna::RunSnimkovna(argc, argv);
}

// What checking and listing cost, as figures: see DocumentCosts.h.
#include "DocumentCosts.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return velarix::bench::print_document_costs(argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000);
}

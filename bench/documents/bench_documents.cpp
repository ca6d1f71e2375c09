// What checking and listing cost, as figures: see DocumentCosts.h.
#include "DocumentCosts.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // bench_documents [count [folder to keep the month in]]
    return velarix::bench::print_document_costs(argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000,
                                                argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
}

// poshost_market: the template market window, in a process of its own (the host starts it).
#include "print/market_program.h"

int main(int argc, char** argv) { return poshost::print::MarketProgramMain(argc, argv); }

// The desktop program: no arguments are read; everything happens in run().
#include "startup.hpp"

int main() { tessary::desktop::run(); }

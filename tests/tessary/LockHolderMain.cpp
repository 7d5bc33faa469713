// Holds the install lock for another process until its standard input closes.
#include "controller/InstallLock.h"

#include <QString>

#include <cstdio>
#include <iostream>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  tessary::InstallFileLock lock(QString::fromLocal8Bit(argv[1]));
  std::puts("held");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

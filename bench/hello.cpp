// The start-up reference: a C++ hello world built like the agent.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}

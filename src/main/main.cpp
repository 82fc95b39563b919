#include <cstdio>

int main() {
  std::puts("Kelvara Tolkaro: no window yet");
  return 0;
}

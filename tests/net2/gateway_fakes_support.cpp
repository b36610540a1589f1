// The gateway's loopback fakes and command harness, shared with tests/net
// rather than copied.
#include "net/fake_http_support.cpp"
#include "net/host_harness_support.cpp"

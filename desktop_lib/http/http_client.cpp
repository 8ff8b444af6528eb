// Placeholder until the HTTP client lands.
namespace kestrovin {}

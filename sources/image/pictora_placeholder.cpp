// Placeholder translation unit: Pictora gains its sources with its room's work.
namespace { [[maybe_unused]] const int kPlaceholder = 0; }

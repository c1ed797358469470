// Keeps the support library non-empty before the first fixture lands.
namespace fennex_test_support_anchor {}

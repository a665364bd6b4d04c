// The compiled part of the fmt formatting library, built once into the
// program. Including fmt header-only would compile it into every file that
// formats: each copy of its float formatting stays apart, and the code that
// draws the first screen ends up spread over many more pages of the program.
//
// The program never sets a locale, so numbers are written as in the C locale:
// no thousands separator and "." before decimals. Saying so here keeps the C++
// locale machinery, which fmt would otherwise consult, out of the program.
#define FMT_STATIC_THOUSANDS_SEPARATOR 0
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                 locale_ref);

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);

}  // namespace detail
FMT_END_NAMESPACE

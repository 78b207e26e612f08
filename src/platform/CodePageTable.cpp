/*
 * Holds constant data only: two tables that map code page numbers to iconv names, and the
 * Windows-1252 units for 0x80-0x9F. The lookups search the name tables by halving, so their order
 * is part of their correctness. The include matters too: the extern declarations there give these
 * constants external linkage.
 */
#include "platform/CodePageTable.h"

namespace platform {

// A new row must go in at its numeric place, or the search may miss it or its neighbours. Several
// numbers may share a name, as 50220 to 50222 do. 1252, 20105, 65001 and 65002 have no row because
// the converter handles them before it looks here.
const CodePageName kCodePageNames[] = {
    {37, "IBM037"},          {437, "IBM437"},        {500, "IBM500"},        {708, "ISO-8859-6"},
    {737, "CP737"},          {775, "CP775"},         {850, "IBM850"},        {852, "IBM852"},
    {855, "IBM855"},         {857, "IBM857"},        {858, "IBM858"},        {860, "IBM860"},
    {861, "IBM861"},         {862, "IBM862"},        {863, "IBM863"},        {864, "IBM864"},
    {865, "IBM865"},         {866, "IBM866"},        {869, "IBM869"},        {870, "IBM870"},
    {874, "CP874"},          {875, "IBM875"},        {932, "CP932"},         {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},         {1026, "IBM1026"},      {1047, "IBM1047"},
    {1140, "IBM1140"},       {1250, "CP1250"},       {1251, "CP1251"},       {1253, "CP1253"},
    {1254, "CP1254"},        {1255, "CP1255"},       {1256, "CP1256"},       {1257, "CP1257"},
    {1258, "CP1258"},        {1361, "JOHAB"},        {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"},
    {10029, "MAC-CENTRALEUROPE"}, {20127, "ASCII"},  {20273, "IBM273"},      {20866, "KOI8-R"},
    {20932, "EUC-JP"},       {20936, "GB2312"},      {21025, "IBM1025"},     {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"},
    {51949, "EUC-KR"},       {54936, "GB18030"},     {65000, "UTF-7"},
};
const size_t kCodePageNameCount = sizeof kCodePageNames / sizeof kCodePageNames[0];

const CodePageName kFallbackCodePageNames[] = {
    {1200, "UTF-16LE"}, {1201, "UTF-16BE"},      {12000, "UTF-32LE"},  {12001, "UTF-32BE"},
    {50227, "ISO-2022-CN"}, {50229, "ISO-2022-CN-EXT"}, {51932, "EUC-JP-MS"}, {51936, "EUC-CN"},
};
const size_t kFallbackCodePageNameCount = sizeof kFallbackCodePageNames / sizeof kFallbackCodePageNames[0];

// Indexed by byte minus 0x80: byte 0x85 is index 5, 0x2026. Encoding searches the same array
// backwards, so a value must not occur twice.
const char16_t kCp1252HighUnits[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace platform

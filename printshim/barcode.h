// The barcode symbologies of printshim and their renderers for each printer type.
#pragma once

#include <string>
#include <vector>

// Module strings: '1' a bar module, '0' a space module. An empty string draws nothing.
std::string BarcodeCode128Build(char const* data);
std::string BarcodeCode39Build(char const* data);
std::string BarcodeCode39XData(char const* data);
std::string BarcodeEan13Build(char const* digits);
char BarcodeEan13Check(char const* digits);
bool IsNumber(char const* s);
char const* Bars(char c);

void BarcodeCode128(char const* type, char const* data, int factor);
void BarcodeCode39(char const* type, char const* data, int factor);
void BarcodeCode39X(char const* type, char const* data, int factor);
void BarcodeEan13(char const* type, char* data, int factor);
void BarcodeUpcA(char const* type, char* data, int factor);

// The Code 128 values of a text: the start value, the data values and the check value (the stop
// pattern has none). Empty for empty data.
std::vector<int> Code128Values(char const* data);
// The patterns of Code 128 values in order, then the stop pattern.
std::string Code128Modules(const std::vector<int>& values);

// ---- Renderers

void HPDJBarcode(char const* modules, int factor);
void PCL300Barcode(char const* modules, int factor);
void EpsonBarcode(char const* modules, int factor, int dpi);
void EpsonTmBarcode(char const* modules, int factor, int dpi);
void OutBar(char m);
void OutHalfBar(char m);

// Draws a module string on a printer type; factor 0 takes the type's default for the
// symbology (linear: Code 128 and Code 39; else EAN-13 and UPC-A). Other types draw nothing.
void RenderBarcode(char const* type, char const* modules, int factor, bool linear);

/* A stand-in for PDFium with the entry points the cover rendering binds:
 * every document has one 500 x 500 point page that draws solid red, so a
 * cover made through it is 420 x 420 pixels of red (a page drawn by poppler
 * is never that). */
#include <stdlib.h>
#include <string.h>

/* Pixels are four bytes each with no padding between rows, which is why the stride is always width
   * 4. The struct owns the pixel block. */
typedef struct {
  int width;
  int height;
  unsigned char* pixels;
} Bitmap;

/* Only the addresses matter: they serve as non-null handles shared by all documents and pages, so
   closing one has nothing to free. */
static int doc_token, page_token;

void FPDF_InitLibrary(void) {}
void FPDF_DestroyLibrary(void) {}
/* The access structure is never read, so any input at all opens as a valid document. */
void* FPDF_LoadCustomDocument(void* access, const char* password) {
  (void)access;
  (void)password;
  return &doc_token;
}
unsigned long FPDF_GetLastError(void) { return 0; }
void* FPDFDOC_InitFormFillEnvironment(void* doc, void* info) {
  (void)doc;
  (void)info;
  return NULL;
}
void FPDFDOC_ExitFormFillEnvironment(void* form) { (void)form; }
int FPDF_GetFormType(void* doc) {
  (void)doc;
  return 0;
}
int FPDF_GetPageCount(void* doc) {
  (void)doc;
  return 1;
}
void* FPDF_LoadPage(void* doc, int index) {
  (void)doc;
  /* Agrees with the page count of one: index 0 is the only page that loads. */
  return index == 0 ? &page_token : NULL;
}
float FPDF_GetPageWidthF(void* page) {
  (void)page;
  return 500.0f;
}
float FPDF_GetPageHeightF(void* page) {
  (void)page;
  return 500.0f;
}
void* FPDFBitmap_CreateEx(int width, int height, int format, void* buffer, int stride) {
  (void)format;
  (void)buffer;
  (void)stride;
  Bitmap* b = malloc(sizeof *b);
  if (b == NULL) return NULL;
  b->width = width;
  b->height = height;
  /* The caller's buffer and stride are ignored and fresh zeroed memory is used. Both allocations
     pass to the caller, who releases them with FPDFBitmap_Destroy; if this one fails, the struct
     is freed first. */
  b->pixels = calloc((size_t)width * (size_t)height, 4);
  if (b->pixels == NULL) {
    free(b);
    return NULL;
  }
  return b;
}
static void fill(Bitmap* b, const unsigned char rgba[4]) {
  /* Widening before the multiplication keeps the pixel count from overflowing int. */
  for (size_t i = 0; i < (size_t)b->width * (size_t)b->height; ++i) memcpy(b->pixels + i * 4, rgba, 4);
}
void FPDFBitmap_FillRect(void* bitmap, int left, int top, int width, int height, unsigned long color) {
  (void)left;
  (void)top;
  (void)width;
  (void)height;
  (void)color;
  /* Position, size and colour are ignored: the whole bitmap turns white. A later
     FPDF_RenderPageBitmap paints over all of it, so red pixels show that the page was really
     rendered. */
  static const unsigned char white[4] = {255, 255, 255, 255};
  fill(bitmap, white);
}
void FPDF_RenderPageBitmap(void* bitmap, void* page, int x, int y, int w, int h, int rotation, int flags) {
  (void)page;
  (void)x;
  (void)y;
  (void)w;
  (void)h;
  (void)rotation;
  (void)flags;
  static const unsigned char red[4] = {255, 0, 0, 255};
  fill(bitmap, red);
}
void FPDF_FFLDraw(void* form, void* bitmap, void* page, int x, int y, int w, int h, int rotation, int flags) {
  (void)form;
  (void)bitmap;
  (void)page;
  (void)x;
  (void)y;
  (void)w;
  (void)h;
  (void)rotation;
  (void)flags;
}
void* FPDFBitmap_GetBuffer(void* bitmap) { return ((Bitmap*)bitmap)->pixels; }
int FPDFBitmap_GetFormat(void* bitmap) {
  (void)bitmap;
  /* The answer is the same whatever format FPDFBitmap_CreateEx was given. */
  return 4;
}
int FPDFBitmap_GetWidth(void* bitmap) { return ((Bitmap*)bitmap)->width; }
int FPDFBitmap_GetHeight(void* bitmap) { return ((Bitmap*)bitmap)->height; }
int FPDFBitmap_GetStride(void* bitmap) { return ((Bitmap*)bitmap)->width * 4; }
void FPDFBitmap_Destroy(void* bitmap) {
  Bitmap* b = bitmap;
  free(b->pixels);
  free(b);
}
void FPDF_ClosePage(void* page) { (void)page; }
void FPDF_CloseDocument(void* doc) { (void)doc; }

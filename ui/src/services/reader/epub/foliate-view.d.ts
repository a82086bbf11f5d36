// The parts of foliate-js's view module that the EPUB engine uses.
declare module 'foliate-js/view.js' {
  export function makeBook(file: string | Blob): Promise<unknown>
}

declare module 'foliate-js/epub.js' {
  export class EPUB {
    constructor(loader: {
      loadText(name: string): string | null | Promise<string | null>
      loadBlob(name: string, type?: string): Blob | null | Promise<Blob | null>
      getSize(name: string): number
    })
    init(): Promise<unknown>
  }
}

declare module 'foliate-js/overlayer.js' {
  type Rect = { left: number; top: number; right: number; bottom: number; width: number; height: number }
  type DrawOptions = Record<string, unknown>
  export class Overlayer {
    hitTest(point: { x: number; y: number }): [string?, Range?]
    static underline(rects: Rect[], options?: DrawOptions): SVGElement
    static squiggly(rects: Rect[], options?: DrawOptions): SVGElement
    static highlight(rects: Rect[], options?: DrawOptions): SVGElement
  }
}

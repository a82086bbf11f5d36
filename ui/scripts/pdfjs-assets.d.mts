import type { Plugin } from 'vite'
export declare const PDFJS_DATA_FOLDERS: readonly string[]
/** Vite plugin: emits the PDF renderer's data folders under `pdfjs/` and serves them in development. */
export declare function pdfjsAssets(): Plugin

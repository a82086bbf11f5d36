import type { Plugin } from 'vite'
export declare const MAX_DECODED_STREAM_BYTES: number
export declare const STREAM_LIMIT_ERROR: string
export declare const PATCHES: readonly (readonly [string, string, string])[]
/** The renderer's worker source with the limits applied; throws when a patch does not match exactly once. */
export declare function limitWorkerSource(source: string): string
/** Vite plugin: applies the limits to the renderer's worker module. */
export declare function pdfjsLimits(): Plugin

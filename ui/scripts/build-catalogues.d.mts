/** Parameter names a catalogue text may use. */
export declare const PARAMS: readonly string[];
/** Turns a plain text into a message source: parameters stay, message syntax becomes literal. */
export declare function escapeMessage(text: string): string;
/** This program's own keys beyond the listed ones. */
export declare function ownKeys(): string[];

/** Parameter names a catalogue text may use. */
export declare const PARAMS: readonly string[];
/** Turns a plain text into a message source: parameters stay, message syntax becomes literal. */
export declare function escapeMessage(text: string): string;

// Copy types come from the English copy: every language must have exactly its keys, all texts.
export type Widen<T> = { -readonly [K in keyof T]: T[K] extends string ? string : Widen<T[K]> };

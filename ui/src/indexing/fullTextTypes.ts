// Progress reports of one book's full-text build.
export type IndexProgress =
  | { stage: 'open'; bookId: string }
  | { stage: 'section'; bookId: string; sectionIndex: number; sectionCount: number }
  | { stage: 'upload'; bookId: string; chunkCount: number }

export interface IndexBook {
  id: string
  format?: string | null
  title?: string | null
}

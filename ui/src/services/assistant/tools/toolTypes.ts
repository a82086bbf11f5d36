// One local tool: a description the model reads, an input schema and an action.
import type { ZodType } from 'zod'

export interface AssistantTool {
  description: string
  inputSchema: ZodType
  execute(input: unknown): Promise<unknown>
}

export type ToolMap = Record<string, AssistantTool>

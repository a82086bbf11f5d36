// Turns a chosen, pasted or dropped file, or a captured canvas, into an
// attachment: checked, read, scaled to the longest-edge limit and split into
// media type and Base64.
import {
  ATTACHMENT_EDGE_LIMIT,
  readFileAsDataUrl,
  scaleCanvas,
  scaleDataUrl,
  splitDataUrl,
  type ImageAttachment,
  type ScaledImage,
} from '../imageAttachment'
import { newId } from '../turns/turnModel'
import { checkImageFile, keepsOwnFormat } from './imageRules'

/** A failure that names its reason (a snake_case code). */
export class ImageFileError extends Error {}

function toAttachment(scaled: ScaledImage, kind: ImageAttachment['kind'], label: string, page?: number): ImageAttachment {
  const parts = splitDataUrl(scaled.dataUrl)
  if (!parts) throw new ImageFileError('image_parse_failed')
  return {
    id: newId(),
    kind,
    label,
    mediaType: parts.mediaType,
    dataBase64: parts.dataBase64,
    width: scaled.width,
    height: scaled.height,
    ...(page !== undefined ? { page } : {}),
  }
}

export async function attachmentFromFile(file: File, limit = ATTACHMENT_EDGE_LIMIT): Promise<ImageAttachment> {
  const check = checkImageFile(file)
  if (!check.ok) throw new ImageFileError(check.reason)
  const dataUrl = await readFileAsDataUrl(file)
  const declared = splitDataUrl(dataUrl)?.mediaType ?? ''
  const scaled = await scaleDataUrl(dataUrl, limit, !keepsOwnFormat(declared))
  return toAttachment(scaled, 'upload', file.name)
}

export function attachmentFromCanvas(
  canvas: HTMLCanvasElement,
  kind: 'reader_page' | 'reader_view',
  label: string,
  page?: number,
  limit = ATTACHMENT_EDGE_LIMIT,
): ImageAttachment {
  return toAttachment(scaleCanvas(canvas, limit), kind, label, page)
}
